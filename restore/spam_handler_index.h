// The spam handlers of the handler store, read once per restore run.
//
// The restore looks up one handler per mailbox and alias; handler_find
// walks the whole record table for each lookup, which makes a restore of N
// mailboxes cost N^2 file reads. The index walks the table once and answers
// every lookup of the run exactly as handler_find would for the template
// "spam", type "recipient" and hook "before-local": the first record in
// directory order whose name contains the template, whose hook and type are
// those exactly and whose target equals the recipient ignoring case;
// unreadable records are skipped, as handler_find skips them.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

class SpamHandlerIndex {
public:
    // Walks the record table. A store without a record table gives an empty
    // index.
    void build();

    // The handler of recipient, if the store has one.
    std::optional<std::string> find(const std::string &recipient) const;

    // Records a handler that the run created, unless recipient has one.
    void add(const std::string &recipient, const std::string &name);

    std::size_t size() const { return by_recipient_.size(); }

private:
    // Recipient folded to lower case -> handler name.
    std::unordered_map<std::string, std::string> by_recipient_;
};
