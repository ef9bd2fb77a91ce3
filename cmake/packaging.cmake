# Debian packages, built from this build tree with
#   cpack --config BUILD/CPackConfig.cmake -G DEB [-B OUTDIR]
#
#   kelto-spam           spam-hook, spam-restore, spam-learn, their manual
#                        pages, and spam-learn's daily timer
#   kelto-spam-standins  the stand-ins for the panel's own sievectl and
#                        hooksync: tests and demonstrations only
#
# Included after the subdirectories, whose install rules (places from
# cmake/fixed_paths.cmake) make the components. The sources of the
# packages' other files are in packaging/.
#
# Every file below has a component of its own, installed only on request
# (cmake --install --component NAME) and always packaged: a default install
# stages the programs for the test sandbox, which binds every staged file
# at its real path, and a file under /usr/share, /etc/default or
# /lib/systemd would make each sandbox mask that whole directory.
#   man              the manual pages
#   systemd          spam-learn's service and timer, and its defaults file
#   debian           kelto-spam's copyright, changelog and lintian overrides
#   standins-debian  the same for kelto-spam-standins
set(kcp_packaging_sources "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(kcp_packaging_outputs "${CMAKE_CURRENT_BINARY_DIR}/packaging")
set(kcp_file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# kcp_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed at build time as
# Debian installs manual pages and changelogs. -n: no name or time stamp
# inside, so the same file compresses to the same bytes on every build.
set(kcp_gzip_outputs)
function(kcp_gzip source output)
  get_filename_component(directory "${output}" DIRECTORY)
  get_filename_component(name "${source}" NAME)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${directory}"
    COMMAND gzip -9 -n -c "${source}" > "${output}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  set(kcp_gzip_outputs ${kcp_gzip_outputs} "${output}" PARENT_SCOPE)
endfunction()

# Manual pages.
set(kcp_man_pages spam-hook.8 spam-restore.8 spam-learn.8)
set(kcp_man_outputs)
foreach(page IN LISTS kcp_man_pages)
  kcp_gzip("${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page}" "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz")
  list(APPEND kcp_man_outputs "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz")
endforeach()
install(FILES ${kcp_man_outputs}
        DESTINATION "${KCP_MAN_DIR}"
        PERMISSIONS ${kcp_file_permissions}
        COMPONENT man EXCLUDE_FROM_ALL)

# spam-learn's daily run: the timer starts the service, which reads its
# options from the defaults file (a conffile of the package). Their
# sources name the fixed places as @KCP_...@.
configure_file("${kcp_packaging_sources}/spam-learn.service.in"
               "${kcp_packaging_outputs}/units/${KCP_SPAM_LEARN_SERVICE}" @ONLY)
configure_file("${kcp_packaging_sources}/spam-learn.timer.in"
               "${kcp_packaging_outputs}/units/${KCP_SPAM_LEARN_TIMER}" @ONLY)
install(FILES "${kcp_packaging_outputs}/units/${KCP_SPAM_LEARN_SERVICE}"
              "${kcp_packaging_outputs}/units/${KCP_SPAM_LEARN_TIMER}"
        DESTINATION "${KCP_SYSTEMD_UNIT_DIR}"
        PERMISSIONS ${kcp_file_permissions}
        COMPONENT systemd EXCLUDE_FROM_ALL)
configure_file("${kcp_packaging_sources}/spam-learn.default.in"
               "${kcp_packaging_outputs}/default/${KCP_SPAM_LEARN_UNIT_NAME}" @ONLY)
install(FILES "${kcp_packaging_outputs}/default/${KCP_SPAM_LEARN_UNIT_NAME}"
        DESTINATION "${KCP_DEFAULTS_DIR}"
        PERMISSIONS ${kcp_file_permissions}
        COMPONENT systemd EXCLUDE_FROM_ALL)

# kelto-spam's maintainer scripts enable, start, stop and disable the timer
# with deb-systemd-helper and deb-systemd-invoke; dpkg keeps an
# administrator's changes to the defaults file (conffiles).
set(kcp_programs_control)
foreach(script postinst prerm postrm)
  configure_file("${kcp_packaging_sources}/${script}.in" "${kcp_packaging_outputs}/programs/${script}" @ONLY)
  list(APPEND kcp_programs_control "${kcp_packaging_outputs}/programs/${script}")
endforeach()
file(CONFIGURE OUTPUT "${kcp_packaging_outputs}/programs/conffiles" CONTENT "${KCP_SPAM_LEARN_DEFAULTS_FILE}\n" @ONLY)
list(APPEND kcp_programs_control "${kcp_packaging_outputs}/programs/conffiles")

# The changelog of both packages, as for a native package. Its newest entry
# is the project's version: a new version needs its entry.
file(STRINGS "${kcp_packaging_sources}/changelog" kcp_changelog_head LIMIT_COUNT 1)
if(NOT kcp_changelog_head MATCHES "^${KCP_PACKAGE_NAME} \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is no entry of ${KCP_PACKAGE_NAME}: ${kcp_changelog_head}")
elseif(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is for ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}; "
                      "add an entry for ${PROJECT_VERSION}")
endif()
kcp_gzip("${kcp_packaging_sources}/changelog" "${kcp_packaging_outputs}/changelog.gz")

# Each package's documentation directory holds the copyright and the
# changelog; lintian's overrides name the tags that the panel's fixed
# places under /usr/local cause, each with its reason. lintian names a
# file by its path without the leading slash.
string(REGEX REPLACE "^/" "" kcp_product_root_relative "${KCP_PRODUCT_ROOT}")
string(REGEX REPLACE "^/" "" kcp_man_dir_relative "${KCP_MAN_DIR}")
# kcp_debian_files(PACKAGE DOC_DIR COMPONENT [OVERRIDE_LINE...])
function(kcp_debian_files package doc_dir component)
  install(FILES "${kcp_packaging_sources}/copyright" "${kcp_packaging_outputs}/changelog.gz"
          DESTINATION "${doc_dir}"
          PERMISSIONS ${kcp_file_permissions}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(overrides "${kcp_packaging_outputs}/${package}.lintian-overrides")
  set(text [[
# The directories of the panel's product root @KCP_PRODUCT_ROOT@, which the
# panel owns too: it runs this package's programs from fixed paths there.
@package@: dir-in-usr-local [@kcp_product_root_relative@/*]
# The programs, at the fixed paths where the panel runs its programs of
# these names (the hook where its handler registry names it, the tools in
# admin/bin and admin/sbin).
@package@: file-in-usr-local [@kcp_product_root_relative@/*]
# The same programs: the panel looks for them under its product root, in
# none of Debian's directories.
@package@: file-in-unusual-dir [@kcp_product_root_relative@/*]
]])
  foreach(line IN LISTS ARGN)
    string(APPEND text "${line}\n")
  endforeach()
  string(CONFIGURE "${text}" text @ONLY)
  file(CONFIGURE OUTPUT "${overrides}" CONTENT "${text}" @ONLY)
  install(FILES "${overrides}"
          DESTINATION "${KCP_LINTIAN_OVERRIDES_DIR}"
          RENAME "${package}"
          PERMISSIONS ${kcp_file_permissions}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
kcp_debian_files("${KCP_PACKAGE_NAME}" "${KCP_PACKAGE_DOC_DIR}" debian
  "# The manual pages are of programs off the search path: the panel runs"
  "# them from its product root."
  "${KCP_PACKAGE_NAME}: spare-manual-page [${kcp_man_dir_relative}/*]")
kcp_debian_files("${KCP_STANDINS_PACKAGE_NAME}" "${KCP_STANDINS_DOC_DIR}" standins-debian)

add_custom_target(kcp-package-files ALL DEPENDS ${kcp_gzip_outputs})

# The stand-ins' package refuses to be installed (not upgraded) over files
# that are already there: on a panel server those are the panel's real
# programs, and dpkg would overwrite a file that no package owns without a
# word. Its preinst names every file of the package: the script below fills
# them in from the staged tree, so that a stand-in added to the component
# is guarded too. DPKG_ROOT is the root that dpkg installs into (dpkg
# --root), empty for /.
set(KCP_STANDINS_PREINST_TEMPLATE "${CMAKE_CURRENT_BINARY_DIR}/packaging/standins/preinst.in")
set(KCP_STANDINS_PREINST "${CMAKE_CURRENT_BINARY_DIR}/packaging/standins/preinst")
file(WRITE "${KCP_STANDINS_PREINST_TEMPLATE}" [[#!/bin/sh
set -e
# An installation, not an upgrade: an upgrade replaces our own files.
if [ "$1" = install ]; then
  for path in __STANDIN_PATHS__; do
    if [ -e "$DPKG_ROOT$path" ] || [ -L "$DPKG_ROOT$path" ]; then
      echo "kelto-spam-standins: $DPKG_ROOT$path exists; this looks like a panel server, whose own programs the stand-ins would replace. Not installing." >&2
      exit 1
    fi
  done
fi
exit 0
]])

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${KCP_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kelto spam filtering developers")
set(CPACK_PACKAGE_CONTACT "Kelto spam filtering developers <spam-dev@kelto.invalid>")

# Runs on the staged tree before the packages are made: directories become
# 0755 (the staging copy made them under the umask of whoever runs cpack,
# and dpkg creates them with the packaged modes), the programs are
# stripped (their exported symbols stay in the dynamic table), and the
# stand-ins' preinst gets their paths.
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "packaging: no strip program found (binutils)")
endif()
set(KCP_PACKAGE_PREPARE "${CMAKE_CURRENT_BINARY_DIR}/packaging/prepare-staged-tree.cmake")
file(CONFIGURE OUTPUT "${KCP_PACKAGE_PREPARE}" @ONLY CONTENT [[
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_SYMLINK "${entry}")
    continue()
  elseif(IS_DIRECTORY "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(READ "${entry}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND "@CMAKE_STRIP@" --strip-all --remove-section=.comment "${entry}"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot strip ${entry}: ${status}")
      endif()
    endif()
  endif()
endforeach()

# The stand-ins' preinst with their paths; written through a file of its own
# and renamed, as two cpack runs of one build tree may overlap.
set(standins "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/standins")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${standins}" "${standins}/*")
if(NOT files)
  message(FATAL_ERROR "no stand-ins staged in ${standins}")
endif()
list(SORT files)
list(TRANSFORM files PREPEND "/")
list(JOIN files " " paths)
file(READ "@KCP_STANDINS_PREINST_TEMPLATE@" preinst)
string(REPLACE "__STANDIN_PATHS__" "${paths}" preinst "${preinst}")
string(RANDOM LENGTH 12 suffix)
file(WRITE "@KCP_STANDINS_PREINST@.${suffix}" "${preinst}")
file(CHMOD "@KCP_STANDINS_PREINST@.${suffix}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                                  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME "@KCP_STANDINS_PREINST@.${suffix}" "@KCP_STANDINS_PREINST@")
]])
set(CPACK_PRE_BUILD_SCRIPTS "${KCP_PACKAGE_PREPARE}")

set(CPACK_DEB_COMPONENT_INSTALL ON)
# Naming every component here packages those that a default install
# excludes all the same.
set(CPACK_COMPONENTS_ALL hook restore learn man systemd debian standins standins-debian)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "mail")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The library dependencies: dpkg-shlibdeps (package dpkg-dev) derives them
# with versions when it is there; otherwise they are named here.
find_program(KCP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KCP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(kcp_programs_libraries "")
  set(kcp_standins_libraries "")
else()
  set(kcp_programs_libraries ", libc6, libmariadb3, libssl3")
  set(kcp_standins_libraries ", libc6, libstdc++6, libgcc-s1")
endif()

# kelto-spam: the three programs, their manual pages and spam-learn's timer.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME "${KCP_PACKAGE_NAME}")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "spamc, courier-base${kcp_programs_libraries}")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"SpamAssassin filtering for the Kelto panel's qmail mail service
spam-hook is the handler that the panel's mail handler chain runs for every
message to a mailbox whose spam filter is on: it passes the message through
spamc and passes it on, drops it, or files it into the mailbox's Spam
folder. spam-restore rebuilds all spam-filter state of the server from the
panel database. spam-learn teaches each mailbox's Bayes store the
corrections its user made by moving messages into and out of the Spam
folder. Installed, spam-learn runs daily from a systemd timer.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA "${kcp_programs_control}")

# kelto-spam-standins: a package of its own, never for a panel server.
set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME "${KCP_STANDINS_PACKAGE_NAME}")
# Built from the same sources: its changelog is kelto-spam's.
set(CPACK_DEBIAN_STANDINS_PACKAGE_SOURCE "${KCP_PACKAGE_NAME}")
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION "devel")
# The sievectl stand-in runs spamd on a copy of SpamAssassin's configuration;
# the chain stand-in delivers with deliverquota.
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "spamd, spamassassin, courier-base${kcp_standins_libraries}")
set(CPACK_DEBIAN_STANDINS_PACKAGE_CONTROL_EXTRA "${KCP_STANDINS_PREINST}")
set(CPACK_DEBIAN_STANDINS_DESCRIPTION
"Stand-ins for the Kelto panel's sievectl, hooksync and mail handler chain
Test and demonstration stand-ins installed where the panel keeps its own
sievectl, hooksync and mail handler chain, for testing and demonstrating
kelto-spam without a panel: they record what they are told, and sievectl
configures and runs SpamAssassin's spamd for real.
Never install this package on a panel server: it would take the place of
the panel's programs. Its installation refuses to replace files that are
already there.")

include(CPack)
cpack_add_component_group(programs)
cpack_add_component(hook GROUP programs)
cpack_add_component(restore GROUP programs)
cpack_add_component(learn GROUP programs)
cpack_add_component(man GROUP programs)
cpack_add_component(systemd GROUP programs)
cpack_add_component(debian GROUP programs)
cpack_add_component_group(standins)
cpack_add_component(standins GROUP standins)
cpack_add_component(standins-debian GROUP standins)
