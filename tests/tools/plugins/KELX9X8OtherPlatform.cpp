// A stand-in for the platform library of another major version of the SDK
// (libKELPlatform.so.99), which a plugin built against that version needs.
__attribute__((visibility("default"))) int KELTestOtherPlatformMajor() { return 99; }
