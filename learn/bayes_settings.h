// The Bayes minimums SpamAssassin applies: its Bayes rules score with a
// mailbox's store only once the store holds at least bayes_min_spam_num
// spam and bayes_min_ham_num ham (Plugin/Bayes.pm: a count below the
// minimum leaves Bayes out), 200 each unless a configuration says
// otherwise.
//
// SpamAssassin reads its site directory's *.pre files, then its rules,
// then the site directory's *.cf files, each set in name order, and a
// mailbox's user_prefs after them (spamd with --virtual-config-dir reads
// the one in the mailbox's SpamAssassin directory); a later line overrides
// an earlier one. The two settings are user settings, so user_prefs may
// set them. The rules SpamAssassin ships do not set them, and are not read
// here.
#pragma once

#include "bayes_store.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct BayesMinimums {
    long long spam = 200;  // bayes_min_spam_num
    long long ham = 200;   // bayes_min_ham_num
    bool operator==(const BayesMinimums &) const = default;
};

// Whether SpamAssassin uses a store with these counts: both counts at
// least their minimums.
bool bayes_ready(const BayesCounts &counts, const BayesMinimums &minimums);

// minimums with the two settings of one configuration file's text
// applied, read as SpamAssassin's parser reads a line: a "#" not after a
// backslash starts a comment, blanks around the line are dropped, the
// setting's name is its first word in any letter case with "-" for "_",
// and the rest is its value. A value that SpamAssassin takes as a number
// ([+-]digits[.digits]) counts, rounded up to the count that meets it (10.5
// asks for 11, a negative one for none); any other value leaves the
// setting as it was. Conditional blocks (if, ifplugin) are taken to hold,
// so their else branches do not count; lines that only count in some
// language ("lang de ...") and included files do not count.
BayesMinimums apply_bayes_settings(BayesMinimums minimums, std::string_view text);

// The minimums read from configuration files, and what kept any of them
// from being read, each fit for a log line.
struct BayesMinimumsRead {
    BayesMinimums minimums;
    std::vector<std::string> problems;
};

// The site's minimums: the defaults with the *.pre and then the *.cf
// files of SpamAssassin's site directory (kelto::kSpamAssassinSiteDir)
// applied. The directory is root's, so a link in it is followed, as
// SpamAssassin follows it.
BayesMinimumsRead site_bayes_minimums();

// The same for the site directory site_dir; site_bayes_minimums() is this
// on the fixed directory, tests give it a directory of their own.
BayesMinimumsRead site_bayes_minimums_in(const char *site_dir);

// A mailbox's minimums: site with the user_prefs in its SpamAssassin
// directory dir (open, O_DIRECTORY) applied. The file is its user's: it is
// not followed when it is a link and not read when it is no regular file
// or larger than kUserPrefsLimit; site then stands, with a problem. No
// user_prefs is no problem.
BayesMinimumsRead user_bayes_minimums(int dir, const BayesMinimums &site);

inline constexpr char kUserPrefsName[] = "user_prefs";
inline constexpr std::size_t kUserPrefsLimit = 1 << 20;
