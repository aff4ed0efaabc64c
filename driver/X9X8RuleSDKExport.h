#ifndef X9X8RuleSDKExport_H
#define X9X8RuleSDKExport_H

// Marks what libX9X8RuleSDK.so exports: the check driver, the rule base and the rule run, the
// default-search checker infos and the model-file reader. Everything else in the library is
// hidden (see cmake/X9X8RuleSDK.map).
#define X9X8_SDK_API __attribute__((visibility("default")))

#endif
