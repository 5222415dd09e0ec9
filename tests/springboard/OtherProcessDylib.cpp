// A library whose filter names another process: the home screen must not open it.
extern "C" int otherProcessDylibLoaded() { return 1; }
