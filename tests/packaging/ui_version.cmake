# The interface's package and its lock file name the version the programs are built with.
#   cmake -DEXPECTED=VERSION -DUI=UI_DIR -P ui_version.cmake
foreach(file package.json package-lock.json)
  file(READ ${UI}/${file} text)
  string(JSON version GET "${text}" version)
  if(NOT version STREQUAL "${EXPECTED}")
    message(FATAL_ERROR "ui/${file} names version ${version}; the build's version is ${EXPECTED} (cmake/version.cmake)")
  endif()
endforeach()
