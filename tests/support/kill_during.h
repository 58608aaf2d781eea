// kill_during(): a program killed with SIGKILL in the middle of its work,
// at a moment chosen by a sign of its progress (a file it builds reaching a
// size, say) rather than by a delay, so that the kill lands inside the run
// however fast or loaded the machine is; kill_at_step(): work of this
// process killed at a chosen step of putting files in place.
#pragma once

#include <functional>
#include <string>

namespace olvd::test {

struct KillOutcome {
  bool killed = false;  // the kill landed while the program ran
  int exit_status = 0;  // when it had ended first (127: it could not be started)
};

// Runs `program` in the current directory, its standard output thrown away,
// and kills it once `progressed()` is true.  `progressed` is asked about
// once a millisecond while the program runs.
KillOutcome kill_during(const std::string& program, const std::function<bool()>& progressed);

// Runs `work` in a child of this process that is killed with SIGKILL just
// before its n-th step that changes the disk (n from 1; the steps of
// putting files in place together), so that a loop over n lands a kill at
// every step in turn.  The child's exit status is what `work` returns.
KillOutcome kill_at_step(int n, const std::function<int()>& work);

// The size of a file, -1 when there is none: the usual sign of progress.
long long file_size(const std::string& path);

}  // namespace olvd::test
