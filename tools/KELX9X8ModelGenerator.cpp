#include "KELX9X8ModelGenerator.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "KELX9X8ModelFile.h"
#include "KELX9X8Report.h"

namespace {

// splitmix64: small, fast, and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // In [0, bound).
  std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

 private:
  std::uint64_t state_;
};

constexpr const char* kClasses[] = {"Body", "Sketch", "Pad", "Pocket", "Plane", "Line", "Point"};

}  // namespace

KELX9X8ModelFile KELX9X8GenerateModel(const KELX9X8GeneratorSettings& settings) {
  const auto share = [](double value) { return value >= 0.0 && value <= 1.0; };
  if (settings.elements < 1) throw std::invalid_argument("--elements must be at least 1");
  if (settings.depth < 1) throw std::invalid_argument("--depth must be at least 1");
  if (!share(settings.visibleShare)) throw std::invalid_argument("--visible-share must lie in 0..1");
  if (!share(settings.infosShare)) throw std::invalid_argument("--infos-share must lie in 0..1");
  if (!share(settings.unnamedShare)) throw std::invalid_argument("--unnamed-share must lie in 0..1");
  if (!share(settings.duplicateShare)) {
    throw std::invalid_argument("--duplicate-share must lie in 0..1");
  }
  if (!share(settings.topShare)) throw std::invalid_argument("--top-share must lie in 0..1");
  if (!(settings.links >= 0.0)) throw std::invalid_argument("--links must be 0 or more");
  // The model is made whole in memory (several times the bytes of its file) before it is written:
  // one whose file no reader would take, beyond the reader's size limit, is refused first. An
  // element takes more than 100 bytes of the file, a link more than 10.
  const std::uint64_t limit = KELX9X8ModelFileLimits{}.maxFileBytes;
  if (static_cast<double>(settings.elements) * (100.0 + 10.0 * settings.links) > static_cast<double>(limit)) {
    std::ostringstream message;
    message << "--elements " << settings.elements << " with --links " << settings.links
            << " would make a model file larger than the limit of " << limit << " bytes";
    throw std::invalid_argument(message.str());
  }
  // A model file is UTF-8 text: a name that is not would make a file that no reader takes.
  if (KELX9X8WellFormedUtf8(settings.name) != settings.name) {
    throw std::invalid_argument("--name must be well-formed UTF-8, not \"" +
                                KELX9X8PrintableText(settings.name) + "\"");
  }

  Random random(settings.seed);
  const std::size_t count = static_cast<std::size_t>(settings.elements);
  KELX9X8ModelFile file;
  file.name = settings.name;
  file.elements.resize(count);
  file.checkerInfos.resize(count);
  std::vector<int> depth(count, 0);
  std::vector<std::size_t> parents;  // elements that may still take children
  const double wholeLinks = std::floor(settings.links);
  const double extraLink = settings.links - wholeLinks;

  for (std::size_t i = 0; i < count; ++i) {
    KELModelElementDesc& element = file.elements[i];
    element.id = "e" + std::to_string(i);
    if (i == 0) {
      element.className = "Part";
      element.alias = settings.name;
      element.visible = true;
    } else {
      if (!parents.empty() && random.Unit() >= settings.topShare) {
        const std::size_t parent = parents[random.Below(parents.size())];
        depth[i] = depth[parent] + 1;
        element.parent = file.elements[parent].id;
      }
      element.className = kClasses[i % (sizeof kClasses / sizeof kClasses[0])];
      const double naming = random.Unit();
      if (naming < settings.unnamedShare) {
        element.featureName = "";
      } else if (naming < settings.unnamedShare + settings.duplicateShare && i > 1) {
        element.featureName = file.elements[1 + random.Below(i - 1)].featureName;
      } else {
        element.featureName = element.className + "." + std::to_string(i);
      }
      element.visible = random.Unit() < settings.visibleShare;
    }
    if (depth[i] + 1 < settings.depth) parents.push_back(i);
    file.checkerInfos[i] = random.Unit() < settings.infosShare;
    if (count > 1) {
      const int links = static_cast<int>(wholeLinks) + (random.Unit() < extraLink ? 1 : 0);
      for (int k = 0; k < links; ++k) {
        std::size_t target = random.Below(count - 1);
        if (target >= i) ++target;  // never itself
        element.pointsAt.push_back("e" + std::to_string(target));
      }
    }
  }
  return file;
}
