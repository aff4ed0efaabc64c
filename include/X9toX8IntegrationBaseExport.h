#ifndef X9toX8IntegrationBaseExport_H
#define X9toX8IntegrationBaseExport_H

// Marks what libX9toX8IntegrationBase.so exports: its three classes and the marker function.
// Everything else in the library is hidden.
#define X9X8_API __attribute__((visibility("default")))

#endif
