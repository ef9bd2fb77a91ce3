-- The demo's panel: what a small hosting server's panel database holds about
-- mail and spam filtering. Loaded into the empty database kcp made from
-- lib/db/schema.sql.
--
--   example.com         alice  filter on, spam deleted, own score 7, subject
--                              tag and black/white lists; aliases info, sales
--                       bob    filter on, spam kept (marked), a white list
--                       carol  filter off; her lists are switched off too
--   example.org         dave   filter on, no spam-filter record of his own
--                              (his own folder word files spam into .Spam);
--                              alias postmaster
--                       erin   filter on, spam kept, strict: score 2, and
--                              a white list
--                       frank  filter on, new: no mailbox on disk yet
--   example.net         gina   filter on, spam deleted, a black list; alias
--                              contact
--                       hugo   filter off, no spam-filter record
--                       ivan   filter on, spam kept, own subject tag
--   static.example.net  web service only: its mailbox is not a mail user

INSERT INTO domains (id, name) VALUES
  (1, 'example.com'), (2, 'example.org'), (3, 'example.net'), (4, 'static.example.net');
INSERT INTO DomainServices (dom_id, type) VALUES
  (1, 'mail'), (1, 'web'), (2, 'mail'), (3, 'mail'), (4, 'web');

INSERT INTO mail (id, mail_name, dom_id, spamfilter) VALUES
  (1, 'alice', 1, 'true'), (2, 'bob', 1, 'true'), (3, 'carol', 1, 'false'),
  (4, 'dave', 2, 'true'), (5, 'erin', 2, 'true'), (6, 'frank', 2, 'true'),
  (7, 'gina', 3, 'true'), (8, 'hugo', 3, 'false'), (9, 'ivan', 3, 'true'),
  (10, 'webmaster', 4, 'true');
INSERT INTO mail_aliases (mn_id, alias) VALUES
  (1, 'info'), (1, 'sales'), (4, 'postmaster'), (7, 'contact');

-- Server-wide switches of the spam filter.
INSERT INTO misc (param, val) VALUES
  ('spamfilter_enabled', 'true'),
  ('spamfilter_use_mailuser_prefs', 'true'),
  ('spamfilter_max_children', '2');
INSERT INTO Components (name, version) VALUES ('kcp-spamassassin', '4.0.1');

-- reject_spam 'true': the mailbox deletes spam, otherwise it keeps it;
-- preferences 'true': the record's black and white lists apply.
INSERT INTO spamfilter (id, username, preferences, reject_spam) VALUES
  (1, '*@*', 'true', 'false'),
  (2, 'alice@example.com', 'true', 'true'),
  (3, 'bob@example.com', 'true', 'false'),
  (4, 'carol@example.com', 'false', 'false'),
  (5, 'erin@example.org', 'true', 'false'),
  (6, 'gina@example.net', 'true', 'true'),
  (7, 'ivan@example.net', 'true', 'false');
INSERT INTO spamfilter_preferences (spamfilter_id, preference, value) VALUES
  (1, 'required_score', '5.5'),
  (1, 'rewrite_header', 'subject ***SPAM***'),
  (1, 'blacklist_from', '*@bulk-mail.example'),
  (2, 'required_score', '7'),
  (2, 'rewrite_header', 'subject [SPAM]'),
  (2, 'blacklist_from', 'offers@shop.example'),
  (2, 'blacklist_from', '*@casino.example'),
  (2, 'whitelist_from', 'boss@partner.example'),
  (3, 'whitelist_from', '*@newsletter.example'),
  (4, 'blacklist_from', 'ex@old.example'),
  (5, 'required_score', '2'),
  (5, 'whitelist_from', 'boss@partner.example'),
  (6, 'blacklist_from', 'offers@shop.example'),
  (7, 'rewrite_header', 'subject [junk]');
