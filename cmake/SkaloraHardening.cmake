# Release builds get the hardening Debian gives its own packages: what `dpkg-buildflags` hands
# out on Debian 12 with DEB_BUILD_MAINT_OPTIONS=hardening=+all. Checked buffer functions where
# the compiler knows the buffer's size, canaries in functions with arrays on the stack, format
# strings that cannot come from data, relocations read-only and bound at start, and
# position-independent executables. Sanitizer and fuzz builds have their own instrumentation;
# _FORTIFY_SOURCE needs optimisation and disturbs AddressSanitizer's reports.
option(SKALORA_HARDEN "Build with Debian's hardening flags (optimised builds only)" ON)

include(CheckPIESupported)
check_pie_supported()

if(NOT SKALORA_HARDEN OR SKALORA_SANITIZE OR SKALORA_FUZZ OR
   NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  return()
endif()

# A builder who passes dpkg-buildflags' own CPPFLAGS has defined it already.
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_options(-D_FORTIFY_SOURCE=2)
endif()
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -Wdate-time)
add_link_options(LINKER:-z,relro LINKER:-z,now)
