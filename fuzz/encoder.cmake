# The encoder's fuzz target: pictures made from the input through zub_encode and back
# (encoder_check.cpp). Run: build-fuzz/fuzz/encoder_fuzz SCRATCH fuzz/corpus/encoder, the new
# inputs going to the first folder, so that the seeds stay as committed.
add_executable(encoder_fuzz encoder_fuzz.cpp encoder_check.cpp)
target_compile_options(encoder_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(encoder_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_include_directories(encoder_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(encoder_fuzz PRIVATE zub_static)
