# Collects the .cpp files of one folder (not its sub-folders) for a target.
# New files are picked up on the next build without touching CMake.
function(velmora_glob out_var dir)
  file(GLOB files CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# Platform code lives in per-OS folders next to its interface headers.
if(WIN32)
  set(VELMORA_OS_DIR windows)
else()
  set(VELMORA_OS_DIR linux)
endif()
