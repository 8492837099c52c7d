# PCRE2 is the regex benchmark's peer (interpreted and JIT); without it the
# benchmark compares with std::regex alone.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(PCRE2 QUIET IMPORTED_TARGET libpcre2-8)
endif()
if(PCRE2_FOUND)
    set(BENCH_LIBS PkgConfig::PCRE2)
    set(BENCH_DEFINITIONS HAVE_PCRE2=1)
else()
    message(STATUS "PCRE2 not found: RegexBench compares with std::regex only")
endif()
