// The action catalogue seen from outside: every JSON shape builds a data-free
// action, the two data-carrying types never build, and equality looks at the
// type and, for ShotUiPick, the window number.
#include "ui/shell/actions.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/json.hpp"

namespace {

namespace actions = orvel_ui::actions;
namespace json = orvel_core::json;
using actions::Action;
using actions::ActionType;

TEST(ShellActionCatalogue, EveryJsonShapeBuildsDataFreeActionsAndNeverTheTwoOthers) {
  const std::vector<json::Value> shapes = {json::Value(),
                                           json::Value::boolean(true),
                                           json::Value::unsigned_int(7),
                                           json::Value::floating(-1.5),
                                           json::Value::string("orvel::QuitApp"),
                                           json::Value::array({json::Value::unsigned_int(2)}),
                                           json::Value::object({})};
  for (const json::Value& shape : shapes) {
    for (ActionType t : actions::all_types()) {
      auto built = actions::build(t, shape);
      if (t == ActionType::ShotUiPick || t == ActionType::OpenRecentProject) {
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), std::string(actions::name(t)) + " cannot be built from JSON");
      } else {
        ASSERT_TRUE(built) << actions::name(t);
        EXPECT_EQ(built->type, t);
      }
    }
  }
  for (ActionType t : actions::all_types()) {
    const std::string_view n = actions::name(t);
    EXPECT_TRUE(n.starts_with("orvel::")) << n;
    EXPECT_EQ(n.find_first_of(" <>(){}"), std::string_view::npos) << n;
  }
}

TEST(ShellActionCatalogue, EqualityByTypeAndWindowNumber) {
  EXPECT_EQ((Action{ActionType::ShotUiPick, 2, {}}), (Action{ActionType::ShotUiPick, 2, {}}));
  EXPECT_NE((Action{ActionType::ShotUiPick, 2, {}}), (Action{ActionType::ShotUiPick, 3, {}}));
  EXPECT_EQ((Action{ActionType::QuitApp, 0, {}}), (Action{ActionType::QuitApp, 0, {}}));
  EXPECT_NE((Action{ActionType::QuitApp, 0, {}}), (Action{ActionType::ShowHome, 0, {}}));
}

}  // namespace
