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
#include <unordered_set>
#include <vector>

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

    // A handler of the store the walk met, with its recipient as stored.
    struct Entry {
        std::string name;
        std::string recipient;
    };

    // Notes that the run met recipient as a mailbox or alias.
    void mark_seen(const std::string &recipient);

    // Every record the walk met whose name contains "spam", of hook
    // "before-local" and type "recipient" (all of them, also a second one for
    // one recipient), whose recipient the run has not marked as seen, in
    // directory order. Their names are not checked further: a name whose
    // template is merely "…spam…" is the caller's to tell apart.
    std::vector<Entry> unseen() const;

private:
    // Recipient folded to lower case -> handler name.
    std::unordered_map<std::string, std::string> by_recipient_;
    std::vector<Entry> walked_;
    // Recipients the run met, folded to lower case.
    std::unordered_set<std::string> seen_;
};
