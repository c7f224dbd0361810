# The internet client runs over libcurl.
find_package(CURL REQUIRED)
target_link_libraries(varnok PRIVATE CURL::libcurl)
target_link_libraries(varnok_core PUBLIC CURL::libcurl)
