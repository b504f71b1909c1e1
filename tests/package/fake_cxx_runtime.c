// A library that stands where the system's C++ runtime (libstdc++.so.6) should be but defines no
// GLIBCXX_ version, as a broken or foreign runtime would (it defines CXXABI_1.3 alone, from
// fake_cxx_runtime.map): the launcher's check of the C++ runtime must refuse it instead of taking
// it for a new enough one.
int flash_migration_fake_cxx_runtime = 1;
