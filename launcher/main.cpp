// Glimara's executable: everything happens in orvel_ui::run (one instance,
// the process-wide services, the event loop); its answer is the exit status.
#include "ui/shell/launch.hpp"

int main(int argc, char** argv) { return orvel_ui::run(argc, argv); }
