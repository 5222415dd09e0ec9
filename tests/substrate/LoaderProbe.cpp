// A library for the loader to open: it only has to load. The test loads it under
// two names, so it defines nothing that the two copies would share.
namespace {
[[maybe_unused]] const int loads = 1;
}  // namespace
