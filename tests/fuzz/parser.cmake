# Stream parser, frame and ASCII mode. The parser's sources are compiled in so that
# libFuzzer sees their coverage.
z5_add_fuzzer(parser_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parser_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/library/uStreamParser.cpp
          ${CMAKE_SOURCE_DIR}/library/uNumberText.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/parser)
target_include_directories(parser_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/library ${CMAKE_SOURCE_DIR}/tests/parser)
target_compile_options(parser_fuzz PRIVATE -fno-sanitize-recover=undefined)
