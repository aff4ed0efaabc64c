#ifndef KELX9X8Scaffold_H
#define KELX9X8Scaffold_H

#include <ostream>
#include <string>

// x9x8check new-rule RULE-ID DIR: writes a small plugin project for a new rule into DIR (which
// must not exist, or be empty): a CMake project that finds the installed package, the rule, its
// tests with the rule tester, the plugin's one registration line, and a README of three commands
// (configure, build, test). Freshly written, it builds, its tests pass and x9x8check --plugin
// runs it.
//
// `prefix` is the installed package's prefix written into the README's commands ("" when the
// running x9x8check is not an installed one: a placeholder then). Prints what it wrote to `out`;
// returns 0, or 2 with a message on `err` (a bad id, a DIR that is not empty, a file that cannot
// be written).
int KELX9X8NewRule(const std::string& ruleId, const std::string& dir, const std::string& prefix,
                   std::ostream& out, std::ostream& err);

// The installed prefix of an x9x8check executable (<prefix>/bin/x9x8check beside the CMake
// package), or "".
std::string KELX9X8InstalledPrefix(const std::string& executablePath);

#endif
