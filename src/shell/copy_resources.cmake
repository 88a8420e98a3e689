# Copies the resources folder beside the executable when it exists; a missing one is no error.
if(EXISTS "${SRC}")
  file(COPY "${SRC}/" DESTINATION "${DST}")
endif()
