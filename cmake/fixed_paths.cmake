# The one table of fixed paths and words: every place and name of the
# outside world that this system relies on (the panel, qmail, SpamAssassin,
# courier's deliverquota, the lock directory), where its own programs
# are installed and where its Debian packages put the rest. Each is spelled
# here once; a composite path is built from its parts. Nothing moves them
# at run time: the panel's handler registry names the hook by its path, and
# the panel's programs look for the rest where they are.
#
# The table reaches
#   CMake  these variables: install rules, packaging, tests;
#   C++    the generated header kelto/fixed_paths.h (fixed_paths.h.in), from
#          the INTERFACE library kelto_fixed_paths;
#   shell  the generated BUILD/generated/fixed_paths.sh, one KCP_NAME='value'
#          line per entry, which scripts/ and bench/ source.
# install() honours DESTDIR, so a staged install keeps the same layout below
# the staging root.

set(KCP_FIXED_NAMES)
# kcp_fixed(NAME VALUE): one entry of the table.
macro(kcp_fixed name value)
  set(${name} "${value}")
  list(APPEND KCP_FIXED_NAMES ${name})
endmacro()

# ---------------------------------------------------------------- the panel
# The product root is the compile-time default of the configuration
# variable PRODUCT_ROOT_D. The fixed places below are under its default
# whatever kcp.conf says: a PRODUCT_ROOT_D there moves only what the code
# looks up through the variable (the admin utilities).
kcp_fixed(KCP_PRODUCT_ROOT "/usr/local/kcp")
kcp_fixed(KCP_PANEL_ETC_DIR "/etc/kcp")
kcp_fixed(KCP_CONF_FILE "${KCP_PANEL_ETC_DIR}/kcp.conf")
kcp_fixed(KCP_ADMIN_PASSWORD_FILE "${KCP_PANEL_ETC_DIR}/.kcp.shadow")
# The panel's library directory, where hooksync lies.
kcp_fixed(KCP_PANEL_LIB_DIR "/usr/lib/kelto-9.0")
# The admin utilities' two directories below the product root.
kcp_fixed(KCP_ADMIN_BIN_SUBDIR "admin/bin")
kcp_fixed(KCP_ADMIN_SBIN_SUBDIR "admin/sbin")

# sievectl runs from admin/bin; its file in admin/sbin says that the spam
# filter's package is really installed. hooksync synchronises the handler
# store with the chain.
kcp_fixed(KCP_SIEVECTL_NAME "sievectl")
kcp_fixed(KCP_SIEVECTL_DIR "${KCP_PRODUCT_ROOT}/${KCP_ADMIN_BIN_SUBDIR}")
kcp_fixed(KCP_SIEVECTL_INSTALLED_DIR "${KCP_PRODUCT_ROOT}/${KCP_ADMIN_SBIN_SUBDIR}")
kcp_fixed(KCP_HOOKSYNC_NAME "hooksync")
kcp_fixed(KCP_HOOKSYNC_PATH "${KCP_PANEL_LIB_DIR}/${KCP_HOOKSYNC_NAME}")

# ------------------------------------------- the handler store and the chain
# info/ holds the records, hooks/ the handler programs, spool/ their
# temporary files; the chain runs the handlers of one hook (stage of
# delivery). Handlers of the spam template are the ones the restore
# registers, and the ones the chain skips for a mailbox whose filter is off.
kcp_fixed(KCP_STORE_ROOT "${KCP_PRODUCT_ROOT}/handlers")
kcp_fixed(KCP_STORE_INFO_NAME "info")
kcp_fixed(KCP_STORE_HOOKS_NAME "hooks")
kcp_fixed(KCP_STORE_SPOOL_NAME "spool")
kcp_fixed(KCP_STORE_INFO_DIR "${KCP_STORE_ROOT}/${KCP_STORE_INFO_NAME}")
kcp_fixed(KCP_STORE_HOOKS_DIR "${KCP_STORE_ROOT}/${KCP_STORE_HOOKS_NAME}")
kcp_fixed(KCP_SPOOL_DIR "${KCP_STORE_ROOT}/${KCP_STORE_SPOOL_NAME}")
kcp_fixed(KCP_CHAIN_NAME "chain")
kcp_fixed(KCP_CHAIN_PATH "${KCP_STORE_ROOT}/${KCP_CHAIN_NAME}")
kcp_fixed(KCP_BEFORE_LOCAL_HOOK "before-local")
kcp_fixed(KCP_SPAM_HANDLER_TEMPLATE "spam")

# ----------------------------------------------------------- mail and spam
kcp_fixed(KCP_QMAIL_ROOT "/var/qmail")
# The mailboxes: <mailnames>/<domain>/<local>/Maildir. The default of the
# configuration variable KELTO_MAILNAMES_D.
kcp_fixed(KCP_MAILNAMES_DIR "${KCP_QMAIL_ROOT}/mailnames")
kcp_fixed(KCP_MAILDIR_NAME "Maildir")
# The Maildir++ folder of a mailbox's spam, inside its Maildir: spam-hook
# files spam there, spam-learn reads what its user put there.
kcp_fixed(KCP_SPAM_FOLDER_NAME ".Spam")
# A mailbox's SpamAssassin user directory, inside its directory: spamd's
# virtual configuration directory <mailnames>/%d/%l/.spamassassin holds the
# mailbox's user_prefs and its Bayes store.
kcp_fixed(KCP_SPAMASSASSIN_DIR_NAME ".spamassassin")
kcp_fixed(KCP_SPAMC_PATH "/usr/bin/spamc")
kcp_fixed(KCP_DELIVERQUOTA_PATH "/usr/bin/deliverquota")
# Where the spam-filter service's spamd answers spamc.
kcp_fixed(KCP_SPAMD_SOCKET "/tmp/spamd_full.sock")
# SpamAssassin's site configuration directory, where Debian's spamd reads
# its site settings by default (its *.pre and *.cf files): spam-learn reads
# the Bayes minimums there, the stand-ins seed their own copy from it.
kcp_fixed(KCP_SPAMASSASSIN_SITE_DIR "/etc/spamassassin")
# The largest message spam-hook has spamd scan (spamc -s): a larger one
# passes unscanned, and spam-learn does not teach it either.
kcp_fixed(KCP_SPAMC_SIZE_LIMIT "256000")

# ------------------------------------------------------------- named locks
kcp_fixed(KCP_LOCK_DIR "/var/lock/files")

# ---------------------------------------------------- this system's programs
kcp_fixed(KCP_SPAM_HOOK_DIR "${KCP_STORE_HOOKS_DIR}")
kcp_fixed(KCP_SPAM_HOOK_NAME "spam")
kcp_fixed(KCP_SPAM_HOOK_PATH "${KCP_SPAM_HOOK_DIR}/${KCP_SPAM_HOOK_NAME}")
kcp_fixed(KCP_SPAM_RESTORE_DIR "${KCP_PRODUCT_ROOT}/${KCP_ADMIN_SBIN_SUBDIR}")
kcp_fixed(KCP_SPAM_RESTORE_NAME "spam-restore")
kcp_fixed(KCP_SPAM_RESTORE_PATH "${KCP_SPAM_RESTORE_DIR}/${KCP_SPAM_RESTORE_NAME}")
kcp_fixed(KCP_SPAM_LEARN_DIR "${KCP_PRODUCT_ROOT}/${KCP_ADMIN_SBIN_SUBDIR}")
kcp_fixed(KCP_SPAM_LEARN_NAME "spam-learn")
kcp_fixed(KCP_SPAM_LEARN_PATH "${KCP_SPAM_LEARN_DIR}/${KCP_SPAM_LEARN_NAME}")

# ------------------------------------------------------- the Debian packages
# The packages' names, and where Debian keeps what they ship beside the
# programs: manual pages, systemd units, the defaults files of services,
# each package's documentation directory (copyright, changelog) and
# lintian's overrides, a file named after its package.
kcp_fixed(KCP_PACKAGE_NAME "kelto-spam")
kcp_fixed(KCP_STANDINS_PACKAGE_NAME "kelto-spam-standins")
kcp_fixed(KCP_MAN_DIR "/usr/share/man/man8")
kcp_fixed(KCP_SYSTEMD_UNIT_DIR "/lib/systemd/system")
kcp_fixed(KCP_DEFAULTS_DIR "/etc/default")
kcp_fixed(KCP_DOC_ROOT "/usr/share/doc")
kcp_fixed(KCP_PACKAGE_DOC_DIR "${KCP_DOC_ROOT}/${KCP_PACKAGE_NAME}")
kcp_fixed(KCP_STANDINS_DOC_DIR "${KCP_DOC_ROOT}/${KCP_STANDINS_PACKAGE_NAME}")
kcp_fixed(KCP_LINTIAN_OVERRIDES_DIR "/usr/share/lintian/overrides")
# spam-learn's daily run: a timer starts the service, which takes its
# options from the defaults file of the same name.
kcp_fixed(KCP_SPAM_LEARN_UNIT_NAME "kelto-spam-learn")
kcp_fixed(KCP_SPAM_LEARN_SERVICE "${KCP_SPAM_LEARN_UNIT_NAME}.service")
kcp_fixed(KCP_SPAM_LEARN_TIMER "${KCP_SPAM_LEARN_UNIT_NAME}.timer")
kcp_fixed(KCP_SPAM_LEARN_DEFAULTS_FILE "${KCP_DEFAULTS_DIR}/${KCP_SPAM_LEARN_UNIT_NAME}")

# ------------------------------------------------------------ the stand-ins
# Their own state (journals, spamd's files): tests and demonstrations only.
kcp_fixed(KCP_STANDINS_STATE_DIR "/var/lib/kcp-standins")

# ------------------------------------------------------------ generated forms
set(KCP_GENERATED_INCLUDE_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/fixed_paths.h.in"
               "${KCP_GENERATED_INCLUDE_DIR}/kelto/fixed_paths.h" @ONLY)
add_library(kelto_fixed_paths INTERFACE)
target_include_directories(kelto_fixed_paths INTERFACE "${KCP_GENERATED_INCLUDE_DIR}")

set(kcp_fixed_shell "# Generated from cmake/fixed_paths.cmake: the fixed paths and words, for scripts to source.\n")
foreach(name IN LISTS KCP_FIXED_NAMES)
  if("${${name}}" MATCHES "['\\\\]")
    message(FATAL_ERROR "fixed_paths.cmake: ${name} holds a quote or a backslash: ${${name}}")
  endif()
  string(APPEND kcp_fixed_shell "${name}='${${name}}'\n")
endforeach()
set(KCP_FIXED_PATHS_SH "${KCP_GENERATED_INCLUDE_DIR}/fixed_paths.sh")
# Written only when it changes.
file(CONFIGURE OUTPUT "${KCP_FIXED_PATHS_SH}" CONTENT "${kcp_fixed_shell}" @ONLY)
