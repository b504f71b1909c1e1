// Built only by the package part's build-failure tests: a user of the package part that includes
// one of its private headers (STRAY_HEADER, given by the test) must fail to build.
#include STRAY_HEADER
