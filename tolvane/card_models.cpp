#include "tolvane/card_models.h"

namespace tolvane {

const CardModel* ModelOf(CardType type) { return ModelOfCode(CodeOf(type)); }

const CardModel* ModelOfCode(std::uint8_t code) {
  for (const CardModel& model : kCardModels) {
    if (model.Code() == code) return &model;
  }
  return nullptr;
}

const CardModel* TagModelOfCode(std::uint8_t code) {
  const CardModel* const model = ModelOfCode(code);
  return model != nullptr && model->IsTag() ? model : nullptr;
}

const CardModel* ModelNamed(std::string_view name) {
  for (const CardModel& model : kCardModels) {
    if (model.name == name) return &model;
  }
  return nullptr;
}

}  // namespace tolvane
