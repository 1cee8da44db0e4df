# Copies the page's files (FROM, which may be missing) beside the module (TO).
if(EXISTS ${FROM})
  file(COPY ${FROM}/ DESTINATION ${TO})
endif()
