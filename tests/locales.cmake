# The locales the tests run under, as owners' desktops do: sv_SE.UTF-8, and en_US.UTF-8 for
# the tests that compare locales. Made once into the build folder with localedef and used
# through LOCPATH, so the system is not changed; without localedef the locales the machine has
# are used, and without those the tests run under C.UTF-8.
#   TELMORA_TEST_LOCALES   the locales the tests can use, e.g. "sv_SE.UTF-8;en_US.UTF-8"
#   TELMORA_TEST_LOCPATH   the folder they were made in (empty when none was made)
set(TELMORA_TEST_LOCALES "")
set(TELMORA_TEST_LOCPATH "")
set(_locale_dir ${PROJECT_BINARY_DIR}/locales)
find_program(TELMORA_LOCALEDEF localedef)
if(TELMORA_LOCALEDEF)
  file(MAKE_DIRECTORY ${_locale_dir})
  foreach(_locale sv_SE en_US)
    if(NOT EXISTS ${_locale_dir}/${_locale}.UTF-8/LC_COLLATE)
      # localedef exits non-zero on mere warnings; the files it wrote decide.
      execute_process(COMMAND ${TELMORA_LOCALEDEF} -i ${_locale} -f UTF-8 ${_locale_dir}/${_locale}.UTF-8
                      OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(EXISTS ${_locale_dir}/${_locale}.UTF-8/LC_COLLATE)
      list(APPEND TELMORA_TEST_LOCALES ${_locale}.UTF-8)
    endif()
  endforeach()
endif()
if(TELMORA_TEST_LOCALES)
  # With LOCPATH set, glibc looks for locales there only (C.UTF-8 is built in).
  set(TELMORA_TEST_LOCPATH ${_locale_dir})
else()
  execute_process(COMMAND locale -a OUTPUT_VARIABLE _system_locales ERROR_QUIET)
  foreach(_locale sv_SE en_US)
    if(_system_locales MATCHES "${_locale}\\.(utf8|UTF-8)")
      list(APPEND TELMORA_TEST_LOCALES ${_locale}.UTF-8)
    endif()
  endforeach()
endif()
