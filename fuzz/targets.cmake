# The fuzz targets, for the clang build and the main build alike: fuzz/<name>.cpp, with its seeds
# in fuzz/corpus/<name>/.
set(MOONWAKE_FUZZ_TARGETS json_records client_event token path_query jwt_secret_reader http_frame)
