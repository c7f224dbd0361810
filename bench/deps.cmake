# Libraries the benchmarks measure the classes against; they are never linked into the library.
find_package(CURL REQUIRED)
target_link_libraries(varnok_bench PRIVATE ICU::uc CURL::libcurl)
# OpenSSL's libcrypto: DES-CBC and Base64 to compare speeds with.
find_package(OpenSSL REQUIRED)
target_link_libraries(varnok_bench PRIVATE OpenSSL::Crypto)
# The HTTP benchmarks run the tests' local server script.
target_compile_definitions(varnok_bench PRIVATE VARNOK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
# inih: a settings file parsed per call, the way a program without the class would read a key.
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)
target_link_libraries(varnok_bench PRIVATE PkgConfig::INIH)
