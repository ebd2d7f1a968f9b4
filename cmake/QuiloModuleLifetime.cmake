# The plug-in's shared object stays loaded once a host has loaded it: it is linked with
# "-z nodelete", so dlclose() never unmaps it (or the libraries it pulled in) and its static
# objects live until the process exits.
#
# Why it cannot be unloaded safely: libraries we call start threads of their own that we can
# neither join nor bound, and that run their library's code after our call has returned.
#  - libcurl's threaded name resolver: a transfer that ends early (cancelled, timed out)
#    leaves its getaddrinfo() thread to finish by itself, later, inside libcurl.
#  - GLib's D-Bus worker behind libsecret (the credential store), which lives for the rest of
#    the process once started.
# Unmapping libcurl (a dependency only we hold) under such a thread crashes the host later,
# on a thread that is not ours. Our own threads are all joined before the last instance goes
# or at process exit (docs/threads.md); keeping the module mapped makes the library threads
# harmless too. Hosts that unload and load the plug-in again simply get the same module back.
function(quilo_keep_module_loaded target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE "LINKER:-z,nodelete")
  endif()
endfunction()
