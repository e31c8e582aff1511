#pragma once
// What the frame monitor's commands work with: the program's shared objects, made once at start-up
// and handed to the area in one `FrameMonitorContext` (built by the setup from the very objects it
// registered, src/setup/area_contexts.h, so that the pipe client and the overlay, which are handed
// the same ones, see one recording map and one foreground state). Each command takes the context
// once at its entry and hands it down; nothing below it looks objects up in the shell.
//
// The members are set in the program; a test shell leaves out what its commands never reach. A
// null member is what a missing registration was: the command that needs it answers the shell's
// "state not managed" text for its argument name (src/frame_monitor/commands.h), and
// `platform_state` may be null in the program too (the host's tables are then not refused).

#include <memory>

#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/app/own_data.h"
#include "src/frame_monitor/foreground.h"
#include "src/frame_monitor/recordings.h"
#include "src/frame_monitor/saved_recordings.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"

namespace vexa::app::frame_monitor {

struct FrameMonitorContext {
  // Emits recording updates and frame charts to the windows and reads the program's identifier.
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;
  std::shared_ptr<ActiveGameState> active_games;         // gameState
  std::shared_ptr<AvailableGamesState> available_games;  // availableGames
  std::shared_ptr<RecordingsMap> recordings;             // recordings
  std::shared_ptr<ForegroundGameState> foreground;       // foregroundGame
  std::shared_ptr<SavedRecordings> saved_recordings;     // savedRecordings
  std::shared_ptr<OptionDatabase> options;               // tree
  // The host's own tables, part of the program's data that save_recording refuses to write into.
  std::shared_ptr<PlatformStateFolder> platform_state;
};

}  // namespace vexa::app::frame_monitor
