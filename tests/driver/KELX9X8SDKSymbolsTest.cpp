// What libX9X8RuleSDK.so exports of the SDK's classes: each class whose virtual table it exports
// exports its type information too, so that a plugin or a rule's tests can catch the SDK's
// exceptions and test the SDK's types by their type (dynamic_cast, typeid) across the library.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KELTestSupport.h"

namespace {

TEST(KELX9X8SDKSymbols, EachClassWithAnExportedVirtualTableExportsItsTypeInformation) {
  std::set<std::string> names;
  for (const auto& symbol : kel_test::DefinedDynamicSymbols(X9X8_NM_COMMAND, X9X8_SDK_LIBRARY_FILE)) {
    names.insert(symbol.second);
  }
  ASSERT_FALSE(names.empty());
  const std::string vtable = "vtable for ";
  int classes = 0;
  for (const std::string& name : names) {
    if (name.compare(0, vtable.size(), vtable) != 0) continue;
    const std::string cls = name.substr(vtable.size());
    ++classes;
    EXPECT_EQ(names.count("typeinfo for " + cls), 1u) << cls;
    EXPECT_EQ(names.count("typeinfo name for " + cls), 1u) << cls;
  }
  EXPECT_GT(classes, 0);
  // The exception the model-file reader and the rule tester's Findings raise.
  EXPECT_EQ(names.count("typeinfo for KELX9X8ModelFileError"), 1u);
  EXPECT_EQ(names.count("vtable for KELX9X8ModelFileError"), 1u);
}

}  // namespace
