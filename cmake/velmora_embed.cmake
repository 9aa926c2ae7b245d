# Compiles a file's bytes into a target, so it cannot go missing at run time and is edited as
# the file it is (a page, a picture), not as a C++ string:
#   velmora_embed_file(TARGET t FILE path NAMESPACE ns FUNCTION name [TEXT])
# defines ns::name(), declared by the target's own code: `std::string_view name()` with TEXT,
# else `std::span<const std::uint8_t> name()`.
set(VELMORA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(velmora_embed_file)
  cmake_parse_arguments(EMBED "TEXT" "TARGET;FILE;NAMESPACE;FUNCTION" "" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${EMBED_FUNCTION}.cpp)
  if(EMBED_TEXT)
    set(text ON)
  else()
    set(text OFF)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${EMBED_FILE} -DOUTPUT=${output} -DNAMESPACE=${EMBED_NAMESPACE}
            -DFUNCTION=${EMBED_FUNCTION} -DTEXT=${text} -P ${VELMORA_EMBED_SCRIPT}
    DEPENDS ${EMBED_FILE} ${VELMORA_EMBED_SCRIPT}
    COMMENT "Embedding ${EMBED_FILE}")
  target_sources(${EMBED_TARGET} PRIVATE ${output})
endfunction()
