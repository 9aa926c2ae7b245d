# The servers the tests need, as CTest fixtures, and groups of GoogleTest cases that share
# labels, fixtures, locks and an environment.
#
# Each server of a build tree lives in a directory of its own under VELMORA_SERVICES_DIR, the
# same for every run of that tree, so a test knows beforehand where to find it:
#   audio    a private PulseAudio (or, with VELMORA_AUDIO_SERVER=pipewire, a PipeWire stack);
#            its socket is audio/native
#   display  a virtual X display with a window manager; its name is in display/display
#   lan      a private network with a PC in a network namespace of its own; lan/lan.env says where
#   wine_en, wine_ko   a private Wine as an English or a Korean Windows (prefix wine_*/prefix)
# A fixture's setup test starts the server with the project's own scripts, its cleanup test
# stops it by pid. Devices the tests share (the test sink, the display) are CTest resource
# locks: "test_sink", "display".

# Short, and one per build tree: a unix socket path has room for about 100 bytes.
string(SHA256 velmora_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${velmora_tree_hash}" 0 12 velmora_tree_hash)
set(VELMORA_SERVICES_DIR "/tmp/velmora-services-${velmora_tree_hash}")

set(VELMORA_AUDIO_ENVIRONMENT
  "PULSE_SERVER=unix:${VELMORA_SERVICES_DIR}/audio/native" "PULSE_RUNTIME_PATH=${VELMORA_SERVICES_DIR}/audio/runtime")
set(VELMORA_DISPLAY_ENVIRONMENT "VELMORA_DISPLAY_FILE=${VELMORA_SERVICES_DIR}/display/display")
set(VELMORA_LAN_ENVIRONMENT "VELMORA_LAN_FILE=${VELMORA_SERVICES_DIR}/lan/lan.env")
set(VELMORA_WINE_EN_ENVIRONMENT
  "WINEPREFIX=${VELMORA_SERVICES_DIR}/wine_en/prefix" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
  "VELMORA_WINE=${PROJECT_SOURCE_DIR}/scripts/wine-on-display.sh" ${VELMORA_DISPLAY_ENVIRONMENT} "VELMORA_TEST_WINDOWS_LOCALE=en" "LANG=C.UTF-8" "LC_ALL=C.UTF-8")
set(VELMORA_WINE_KO_ENVIRONMENT
  "WINEPREFIX=${VELMORA_SERVICES_DIR}/wine_ko/prefix" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
  "VELMORA_WINE=${PROJECT_SOURCE_DIR}/scripts/wine-on-display.sh" ${VELMORA_DISPLAY_ENVIRONMENT} "VELMORA_TEST_WINDOWS_LOCALE=ko"
  "LANG=ko_KR.UTF-8" "LC_ALL=ko_KR.UTF-8" "USER=사용자" "LOGNAME=사용자")

# velmora_service_fixture(NAME name COMMAND script ARGS args...): the tests
# services.<name>.start and services.<name>.stop around every test that requires <name>.
function(velmora_service_fixture)
  cmake_parse_arguments(SERVICE "" "NAME;SCRIPT" "ARGS" ${ARGN})
  set(dir ${VELMORA_SERVICES_DIR}/${SERVICE_NAME})
  add_test(NAME services.${SERVICE_NAME}.start COMMAND ${SERVICE_SCRIPT} fixture-start ${dir} ${SERVICE_ARGS})
  add_test(NAME services.${SERVICE_NAME}.stop COMMAND ${SERVICE_SCRIPT} fixture-stop ${dir})
  set_tests_properties(services.${SERVICE_NAME}.start PROPERTIES FIXTURES_SETUP ${SERVICE_NAME} LABELS services
    TIMEOUT 120)
  set_tests_properties(services.${SERVICE_NAME}.stop PROPERTIES FIXTURES_CLEANUP ${SERVICE_NAME} LABELS services
    TIMEOUT 60)
endfunction()

# The set_tests_properties calls, as CMake code, that give `tests` (names, or a reference to
# a list of them) the properties parsed under `prefix`: LABELS, FIXTURES (required), LOCKS
# (resource locks), ENVIRONMENT and SERIAL. Bracketed values keep their lists whole.
function(velmora_test_property_calls out tests prefix)
  set(options LABELS FIXTURES LOCKS ENVIRONMENT)
  set(properties LABELS FIXTURES_REQUIRED RESOURCE_LOCK ENVIRONMENT)
  set(calls "")
  foreach(option property IN ZIP_LISTS options properties)
    if(${prefix}_${option})
      string(APPEND calls "set_tests_properties(${tests} PROPERTIES ${property} [==[${${prefix}_${option}}]==])\n")
    endif()
  endforeach()
  if(${prefix}_SERIAL)
    string(APPEND calls "set_tests_properties(${tests} PROPERTIES RUN_SERIAL TRUE)\n")
  endif()
  set(${out} "${calls}" PARENT_SCOPE)
endfunction()

# velmora_test_properties(TESTS names... LABELS ... [FIXTURES ...] [LOCKS ...] [ENVIRONMENT ...]
#                         [SERIAL])
# gives plain (non-GoogleTest) tests the same properties a group gives its cases. SERIAL runs
# them with no other test beside them: they judge sound played in real time, which a loaded
# machine (a sanitizer build's tests running next to them) can make stutter.
function(velmora_test_properties)
  cmake_parse_arguments(TEST "SERIAL" "" "TESTS;LABELS;FIXTURES;LOCKS;ENVIRONMENT" ${ARGN})
  velmora_test_property_calls(calls "${TEST_TESTS}" TEST)
  cmake_language(EVAL CODE "${calls}")
endfunction()

# velmora_gtest_group(TARGET t NAME group FILTER gtest-filter LABELS ... [FIXTURES ...]
#                     [LOCKS ...] [ENVIRONMENT ...] [SERIAL])
# The cases of test program t that FILTER selects become CTest tests with these properties.
# The properties are set once CTest has discovered the cases, from a file of this directory's
# (GoogleTest's own PROPERTIES cannot carry a list, such as two environment variables).
function(velmora_gtest_group)
  cmake_parse_arguments(GROUP "SERIAL" "TARGET;NAME;FILTER" "LABELS;FIXTURES;LOCKS;ENVIRONMENT" ${ARGN})
  string(MAKE_C_IDENTIFIER "velmora_group_${GROUP_NAME}" list_name)
  gtest_discover_tests(${GROUP_TARGET} TEST_FILTER "${GROUP_FILTER}" TEST_LIST ${list_name} DISCOVERY_TIMEOUT 60)
  velmora_test_property_calls(calls "\${${list_name}}" GROUP)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/test_groups/${list_name}.cmake)
  set(text "if(${list_name})\n${calls}endif()\n")
  file(WRITE ${script} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
