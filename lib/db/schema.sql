-- The panel database `kcp` as far as the spam-filter tools rely on it: every
-- table and column their statements name, with the types, keys and foreign
-- keys a panel server has. Load it into an empty database `kcp`.
--
-- Flag columns hold the texts 'true' and 'false' in a VARCHAR rather than an
-- ENUM: the tools compare them byte for byte ("true" only, not "TRUE"), and
-- an ENUM would fold other spellings into its members on the way in.

CREATE TABLE domains (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- One row per service a domain has; type 'mail' marks a mail domain.
CREATE TABLE DomainServices (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  dom_id INT UNSIGNED NOT NULL,
  type VARCHAR(32) NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY dom_id_type (dom_id, type),
  CONSTRAINT DomainServices_dom_id FOREIGN KEY (dom_id) REFERENCES domains (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- Mailboxes: mail_name is the local part; spamfilter is 'true' while the
-- mailbox's spam filter is on.
CREATE TABLE mail (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  mail_name VARCHAR(245) NOT NULL,
  dom_id INT UNSIGNED NOT NULL,
  spamfilter VARCHAR(16) NULL DEFAULT 'false',
  PRIMARY KEY (id),
  UNIQUE KEY dom_id_mail_name (dom_id, mail_name),
  CONSTRAINT mail_dom_id FOREIGN KEY (dom_id) REFERENCES domains (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- Further local parts of the same domain that deliver into mailbox mn_id.
CREATE TABLE mail_aliases (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  mn_id INT UNSIGNED NOT NULL,
  alias VARCHAR(245) NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY mn_id_alias (mn_id, alias),
  CONSTRAINT mail_aliases_mn_id FOREIGN KEY (mn_id) REFERENCES mail (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- One spam-filter record per mail address ("local@domain"), and the
-- server-wide record '*@*'. reject_spam 'true': spam is deleted, otherwise
-- saved; preferences 'true': the record's black and white lists apply.
-- The black/white list restore names the index `username` in USE INDEX.
CREATE TABLE spamfilter (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  username VARCHAR(255) NOT NULL,
  preferences VARCHAR(16) NOT NULL DEFAULT 'false',
  reject_spam VARCHAR(16) NOT NULL DEFAULT 'false',
  PRIMARY KEY (id),
  UNIQUE KEY username (username)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- SpamAssassin settings of a record ('required_score', 'rewrite_header',
-- 'blacklist_from', 'whitelist_from', 'unblacklist_from',
-- 'unwhitelist_from', ...), applied in prefid order.
CREATE TABLE spamfilter_preferences (
  prefid INT UNSIGNED NOT NULL AUTO_INCREMENT,
  spamfilter_id INT UNSIGNED NOT NULL,
  preference VARCHAR(64) NOT NULL,
  value VARCHAR(255) NULL,
  PRIMARY KEY (prefid),
  KEY spamfilter_id_preference (spamfilter_id, preference),
  CONSTRAINT spamfilter_preferences_spamfilter_id FOREIGN KEY (spamfilter_id) REFERENCES spamfilter (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- Server-wide panel settings ('spamfilter_enabled', 'mysql41_compatible',
-- ...). val has no default other than NULL: a setting written without a
-- value is NULL.
CREATE TABLE misc (
  param VARCHAR(245) NOT NULL,
  val VARCHAR(255) NULL,
  PRIMARY KEY (param)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- Installed panel packages and their versions ('not_installed' when the
-- package is known but absent). name is deliberately not unique: the
-- version lookup has to notice a package recorded twice.
CREATE TABLE Components (
  id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  name VARCHAR(245) NOT NULL,
  version VARCHAR(255) NULL,
  PRIMARY KEY (id),
  KEY name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- Per-domain settings.
CREATE TABLE dom_param (
  dom_id INT UNSIGNED NOT NULL,
  param VARCHAR(245) NOT NULL,
  val VARCHAR(255) NULL,
  PRIMARY KEY (dom_id, param),
  CONSTRAINT dom_param_dom_id FOREIGN KEY (dom_id) REFERENCES domains (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;

-- Settings of panel objects by object id; a parameter may hold several
-- values.
CREATE TABLE Parameters (
  id INT UNSIGNED NOT NULL,
  parameter VARCHAR(245) NOT NULL,
  value VARCHAR(255) NOT NULL DEFAULT '',
  KEY id_parameter (id, parameter)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3;
