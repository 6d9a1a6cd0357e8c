# A test that fails with MESSAGE: cmake -DMESSAGE=... -P Fail.cmake
message(FATAL_ERROR "${MESSAGE}")
