#pragma once

// Runs the boardrecovery window until it is closed; returns the application's exit code.
// Besides the operator's parameters it takes "--board-port N" and "--local-port N" to move
// the job's ports for a loopback run against boardsim.
int runBoardRecoveryForm(int argc, char **argv);
