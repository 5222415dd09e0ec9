// A library for the loader to open: it only has to load.
extern "C" {
__attribute__((visibility("default"))) int loaderProbeLoads = 1;
}
