// Title and long description of an entry.

#include <cstddef>

#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELMsgCatalog.h"
#include "KELString.h"
#include "KELX9X8Module.h"

namespace {

// The catalog of the entry's texts and its keys with their default messages. The defaults are
// handed to the catalog exactly as stored, leading underscore included.
constexpr const char kCatalogName[] = "KELX9X8CheckerEntryBasic";

struct CatalogMessage {
  const char* key;
  const char* defaultMessage;
};
constexpr CatalogMessage kTitlePlusOthers = {"Title_PlusOthers", "_+ other(s)"};
constexpr CatalogMessage kTitlePlusInternals = {"Title_PlusInternals", "_+ internal element(s)"};
constexpr CatalogMessage kTitleInternals = {"Title_Internals", "_+ Internal element(s)"};
constexpr CatalogMessage kDescriptionInternalElements = {
    "Description_InternalElements", "_Internal element(s)_Please run the Ostrafy batch"};

// The arguments of one message's catalog call, made once: the catalog is asked anew at every use,
// but without building its name, key and default again each time.
struct PreparedMessage {
  explicit PreparedMessage(const CatalogMessage& message)
      : catalog(kCatalogName), key(message.key), defaultMessage(message.defaultMessage) {}
  const KELString catalog;
  const KELString key;
  const KELUnicodeString defaultMessage;
};

// The catalog's text for the message, or its default; asked anew at every use, with the call's
// arguments prepared at the first.
template <const CatalogMessage& kMessage>
KELUnicodeString Message() {
  static const PreparedMessage message(kMessage);
  return KELMsgCatalog::BuildMessage(message.catalog, message.key, nullptr, 0,
                                     message.defaultMessage, nullptr);
}

// Room kept for the catalog message that may follow the lines of a description.
constexpr std::size_t kMessageBytes = 64;

// The literal pieces of titles and descriptions, each made once.
struct Pieces {
  const KELUnicodeString blank{" "};
  const KELUnicodeString lineEnd{"\n"};
  const KELUnicodeString plus{"+ "};
  const KELUnicodeString colonLine{" :\n"};
  const KELUnicodeString dash{"-"};
};
const Pieces& Piece() {
  static const Pieces pieces;
  return pieces;
}

}  // namespace

HRESULT KELIX9X8CheckerEntryAdapter::GetTitle(KELUnicodeString& title) {
  title = "";
  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;
  SortAssociatedData(visibles, internals);
  if (internals.Size() == 0 && visibles.Size() == 0) return E_FAIL;

  const KELListValKELBaseUnknown_var& v = visibles;
  const KELListValKELBaseUnknown_var& i = internals;
  for (int position = 1; position <= v.Size(); ++position) {
    KELUnicodeString name;
    if (GetEltName(v[position], name, 0) >= 0) {
      title.Append(name);
      break;
    }
  }

  // Not empty: a text has a character exactly when it has a byte.
  if (!title.Utf8().empty()) {
    if (v.Size() > 1) {
      title += Piece().blank;
      title += Message<kTitlePlusOthers>();
    }
    if (i.Size() > 0) {
      title += Piece().blank;
      title += Message<kTitlePlusInternals>();
    }
    return S_OK;
  }

  if (i.Size() == 0) return S_OK;
  title += Message<kTitleInternals>();
  if (x9x8::DisplayInternalNamesSwitch() != 0) {
    KELUnicodeString name;
    if (GetEltName(i[1], name, 1) >= 0) {
      title += " - " + name;
    }
  }
  return S_OK;
}

HRESULT KELIX9X8CheckerEntryAdapter::GetLongDescription(KELUnicodeString& description) {
  description = "";
  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;
  SortAssociatedData(visibles, internals);
  if (internals.Size() == 0 && visibles.Size() == 0) return E_FAIL;

  const KELListValKELBaseUnknown_var& v = visibles;
  const KELListValKELBaseUnknown_var& i = internals;
  const int n = v.Size();
  KELUnicodeString line;  // refilled for every element: each call below empties it first
  for (int position = 1; position <= n; ++position) {
    bool hasLine = false;
    {
      KELPathElement local(nullptr);
      if (GetPathElement(v[position], local, 0) >= 0) {
        hasLine = ConvertPathElementIntoString(local, line) >= 0;
      }
    }
    if (!hasLine) {
      hasLine = GetEltName(v[position], line, 0) >= 0;
      if (!hasLine) continue;
    }
    // Room for the whole description at the first line: its lines are usually of one length.
    if (description.Utf8().empty()) {
      description.Reserve((line.Utf8().size() + 1) * static_cast<std::size_t>(n) + kMessageBytes);
    }
    description.Append(line);
    if (position < n) description += Piece().lineEnd;
  }

  if (i.Size() == 0) return S_OK;
  if (!description.Utf8().empty()) description += Piece().plus;
  description += Message<kDescriptionInternalElements>();
  if (x9x8::DisplayInternalNamesSwitch() != 0) {
    description += Piece().colonLine;
    KELUnicodeString name;
    for (int position = 1; position <= i.Size(); ++position) {
      if (GetEltName(i[position], name, 1) >= 0) {
        description += Piece().dash;
        description += name;
        description += Piece().lineEnd;
      }
    }
  }
  return S_OK;
}
