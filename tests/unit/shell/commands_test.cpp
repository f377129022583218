// The command registry: what may be declared, and the program's declarations as they stand.
#include <gtest/gtest.h>

#include "program/host_commands.hpp"
#include "recording_backend.hpp"
#include "shell/shell_commands.hpp"

namespace quorvane::shell {
namespace {

Command command(std::string name, std::string permission) {
  return Command{std::move(name), std::move(permission), Command::Runs::on_loop,
                 [](Invocation&) -> Answer { return nlohmann::json(nullptr); }};
}

TEST(Commands, ADeclarationNeedsANameAPermissionAHandlerAndAUniqueName) {
  Commands commands;
  EXPECT_TRUE(commands.add(command("print_raw", "allow-printing")));
  EXPECT_EQ(commands.add(command("print_raw", "allow-printing")).error(), "the command print_raw is declared twice");
  EXPECT_EQ(commands.add(command("print_pdf", "")).error(), "the command print_pdf has no permission");
  EXPECT_FALSE(commands.add(command("", "allow-printing")));
  EXPECT_FALSE(commands.add(Command{"list_printers", "allow-printing", Command::Runs::on_worker, {}}));
  // A command that answers later starts instead of handling.
  EXPECT_FALSE(commands.add(Command{"journal_append", "allow-journal", Command::Runs::answers_later,
                                    [](Invocation&) -> Answer { return nullptr; }}));
  Command later{"journal_append", "allow-journal", Command::Runs::answers_later, {}, {}};
  later.start = [](Invocation&, Respond respond) { respond(nullptr); };
  EXPECT_TRUE(commands.add(std::move(later)));
}

TEST(Commands, EveryPermissionMustExistAndAllowItsCommand) {
  const auto definitions = access::built_in_definitions();
  Commands unknown;
  ASSERT_TRUE(unknown.add(command("print_raw", "allow-everything")));
  EXPECT_EQ(unknown.check(definitions).error(), "the command print_raw names the unknown permission allow-everything");
  Commands wrong;
  ASSERT_TRUE(wrong.add(command("print_raw", "core:app:allow-version")));
  EXPECT_EQ(wrong.check(definitions).error(),
            "the permission core:app:allow-version does not allow the command print_raw");
}

TEST(Commands, TheProgramsDeclarationsHoldAgainstTheRuleRecords) {
  Commands commands;
  ASSERT_TRUE(commands.add(shell_commands()));
  ASSERT_TRUE(commands.add(host_commands()));
  EXPECT_TRUE(commands.check(access::built_in_definitions()));
  // Names are found exactly as declared.
  EXPECT_NE(commands.find("print_raw"), nullptr);
  for (const std::string& name : {std::string("PRINT_RAW"), std::string("print_raw "), std::string("plugin:printing|print_raw"), std::string("print_raw\0", 10)}) {
    EXPECT_EQ(commands.find(name), nullptr) << name;
  }
  EXPECT_EQ(commands.find("print_pdf")->runs, Command::Runs::on_worker);
  EXPECT_EQ(commands.find("plugin:window|title")->runs, Command::Runs::on_loop);
}

TEST(Commands, BuildingFailsOnADeclarationWithoutAPermission) {
  auto context = create_context();
  ASSERT_TRUE(context);
  Builder builder;
  builder.commands({command("print_raw", "")});
  auto app = builder.build(std::move(*context), {}, std::make_unique<testing::RecordingBackend>(
                                                        std::make_shared<testing::RecordingBackend::Record>()));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "the command print_raw has no permission");
}

}  // namespace
}  // namespace quorvane::shell
