# Installation paths of the deliverables on a panel server. They are fixed:
# the panel's handler registry names the hook by this path, and no runtime
# setting moves them. install() honours DESTDIR, so a staged install keeps
# the same layout below the staging root.
set(KCP_SPAM_HOOK_DIR "/usr/local/kcp/handlers/hooks")
set(KCP_SPAM_HOOK_NAME "spam")
set(KCP_SPAM_RESTORE_DIR "/usr/local/kcp/admin/sbin")
set(KCP_SPAM_RESTORE_NAME "spam-restore")

# The same values for the code (the restore tool registers the hook's path).
set(KCP_GENERATED_INCLUDE_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/install_paths.h.in"
               "${KCP_GENERATED_INCLUDE_DIR}/kelto/install_paths.h" @ONLY)
add_library(kelto_install_paths INTERFACE)
target_include_directories(kelto_install_paths INTERFACE "${KCP_GENERATED_INCLUDE_DIR}")
