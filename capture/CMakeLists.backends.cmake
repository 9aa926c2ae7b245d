# Per-OS parts of the helper: the loopback backend, standard output and process set-up.
# They join velmora_capture so the unit tests reach them too; main.cpp becomes the program.
if(WIN32)
  velmora_glob(CAPTURE_OS_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/windows)
  target_sources(velmora_capture PRIVATE ${CAPTURE_OS_SOURCES})
  # The WASAPI capture client is shared with the sender's input device source.
  target_link_libraries(velmora_capture PRIVATE velmora_platform)
  add_executable(velmora-windows-capture WIN32 main.cpp)
  target_link_libraries(velmora-windows-capture PRIVATE velmora_capture velmora_warnings)
else()
  pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
  velmora_glob(CAPTURE_OS_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/linux)
  target_sources(velmora_capture PRIVATE ${CAPTURE_OS_SOURCES})
  target_link_libraries(velmora_capture PUBLIC PkgConfig::PULSE_SIMPLE)
  add_executable(velmora-linux-capture main.cpp)
  target_link_libraries(velmora-linux-capture PRIVATE velmora_capture velmora_warnings)

  # Latency from a sample played into the sink to its arrival on the helper's stdout.
  if(VELMORA_BUILD_BENCH AND EXISTS ${PROJECT_SOURCE_DIR}/bench/tools/capture_latency.cpp)
    add_executable(velmora_capture_latency ${PROJECT_SOURCE_DIR}/bench/tools/capture_latency.cpp)
    target_link_libraries(velmora_capture_latency PRIVATE PkgConfig::PULSE_SIMPLE Threads::Threads
      velmora_warnings)
    add_dependencies(velmora_capture_latency velmora-linux-capture)
  endif()
endif()
