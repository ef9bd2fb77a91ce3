# Debian packages, built from this build tree with
#   cpack --config BUILD/CPackConfig.cmake -G DEB [-B OUTDIR]
#
#   kelto-spam           spam-hook, spam-restore, spam-learn and their manual pages
#   kelto-spam-standins  the stand-ins for the panel's own sievectl and
#                        hooksync: tests and demonstrations only
#
# Included after the subdirectories, whose install rules (places from
# cmake/fixed_paths.cmake) make the components.

# Manual pages, compressed at build time as Debian installs them. They have
# a component of their own, installed only on request (cmake --install
# --component man) and always packaged: a default install stages the
# programs for the test sandbox, which binds every staged file at its real
# path, and a file under /usr/share/man would make each sandbox mask that
# whole directory.
set(KCP_MAN_DIR "/usr/share/man/man8")
set(kcp_man_pages spam-hook.8 spam-restore.8 spam-learn.8)
set(kcp_man_outputs)
foreach(page IN LISTS kcp_man_pages)
  set(source "${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz")
  # -n: no name or time stamp inside, so the same page compresses to the
  # same bytes on every build.
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
    COMMAND gzip -9 -n -c "${source}" > "${output}"
    DEPENDS "${source}"
    COMMENT "Compressing manual page ${page}"
    VERBATIM)
  list(APPEND kcp_man_outputs "${output}")
endforeach()
add_custom_target(kcp-man-pages ALL DEPENDS ${kcp_man_outputs})
install(FILES ${kcp_man_outputs}
        DESTINATION "${KCP_MAN_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT man EXCLUDE_FROM_ALL)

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
set(CPACK_PACKAGE_NAME "kelto-spam")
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
# The stand-ins' install rules are excluded from a default install; naming
# every component here packages them all the same.
set(CPACK_COMPONENTS_ALL hook restore learn man standins)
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

# kelto-spam: the three programs and their manual pages.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME "kelto-spam")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "spamc, courier-base${kcp_programs_libraries}")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"SpamAssassin filtering for the Kelto panel's qmail mail service
spam-hook is the handler that the panel's mail handler chain runs for every
message to a mailbox whose spam filter is on: it passes the message through
spamc and passes it on, drops it, or files it into the mailbox's Spam
folder. spam-restore rebuilds all spam-filter state of the server from the
panel database. spam-learn teaches each mailbox's Bayes store the
corrections its user made by moving messages into and out of the Spam
folder.")

# kelto-spam-standins: a package of its own, never for a panel server.
set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME "kelto-spam-standins")
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION "devel")
# The sievectl stand-in runs spamd on a copy of SpamAssassin's configuration;
# the chain stand-in delivers with deliverquota.
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "spamd, spamassassin, courier-base${kcp_standins_libraries}")
set(CPACK_DEBIAN_STANDINS_PACKAGE_CONTROL_EXTRA "${KCP_STANDINS_PREINST}")
set(CPACK_DEBIAN_STANDINS_DESCRIPTION
"Test and demonstration stand-ins for the Kelto panel's sievectl, hooksync and mail handler chain
Stand-ins installed where the panel keeps its own sievectl, hooksync and
mail handler chain, for testing and demonstrating kelto-spam without a
panel: they record what they are told, and sievectl configures and runs
SpamAssassin's spamd for real. Never install this package on a panel server: it would
take the place of the panel's programs. Its installation refuses to
replace files that are already there.")

include(CPack)
cpack_add_component_group(programs)
cpack_add_component(hook GROUP programs)
cpack_add_component(restore GROUP programs)
cpack_add_component(learn GROUP programs)
cpack_add_component(man GROUP programs)
cpack_add_component(standins)
