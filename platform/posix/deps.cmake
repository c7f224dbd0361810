# The internet client runs over libcurl with OpenSSL, whose TLS contexts it reaches to switch
# libcurl's key log off.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(varnok PRIVATE CURL::libcurl OpenSSL::SSL)
target_link_libraries(varnok_core PUBLIC CURL::libcurl OpenSSL::SSL)
