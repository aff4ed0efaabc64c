/*
 * Translates between readable ids and the model's objects, so that tests can state inputs and
 * expectations as strings. Descriptions made by Plain and Feature go into Build, which yields the
 * model; ListOf then turns ids into handles, and the Ids overloads turn lists and paths back into
 * ids.
 */
#include "KELModelTestSupport.h"

#include "KELIAlias.h"

namespace model_test {

KELModelElementDesc Plain(std::string id, std::string parent) {
  KELModelElementDesc desc;
  desc.id = std::move(id);
  desc.parent = std::move(parent);
  return desc;
}

KELModelElementDesc Feature(std::string id, std::string parent, std::vector<std::string> pointsAt) {
  KELModelElementDesc desc = Plain(std::move(id), std::move(parent));
  // The name is copied from desc.id because the parameter id has already been moved from.
  desc.featureName = desc.id;
  desc.pointsAt = std::move(pointsAt);
  return desc;
}

std::unique_ptr<KELModel> Build(std::vector<KELModelElementDesc> elements, std::string name) {
  try {
    return KELModel::Create(std::move(name), std::move(elements));
  } catch (const KELModelError& error) {
    // This records the failure without leaving the test, so callers must check for null.
    ADD_FAILURE() << "model refused: " << error.what();
  }
  return nullptr;
}

std::vector<std::string> Ids(const KELModel& model, const KELListValKELBaseUnknown_var& list) {
  std::vector<std::string> ids;
  // Positions in the platform's lists start at 1.
  for (int position = 1; position <= list.Size(); ++position) {
    const KELBaseUnknown_var& handle = list[position];
    const std::string id = model.IdOf(handle);
    ids.push_back(!handle ? "<null>" : id.empty() ? "<other>" : id);
  }
  return ids;
}

std::vector<std::string> Ids(const KELModel& model, const KELPathElement& path) {
  std::vector<std::string> ids;
  for (int position = 1; position <= path.GetSize(); ++position) {
    const KELBaseUnknown_var object(path.GetItem(position));
    std::string id = model.IdOf(object);
    if (id.empty()) {
      // The root object has no id, so it is recognized by an alias equal to the model's name.
      const KELIAlias_var alias(object);
      id = (!!alias && alias->GetAliasName() == KELUnicodeString(model.Name().c_str()))
               ? "<root>"
               : "<other>";
    }
    ids.push_back(id);
  }
  return ids;
}

KELListValKELBaseUnknown_var ListOf(const KELModel& model, const std::vector<std::string>& ids) {
  KELListValKELBaseUnknown_var list;
  for (const std::string& id : ids) list.Append(model.Element(id));
  return list;
}

}  // namespace model_test
