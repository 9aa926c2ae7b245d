/*
 * Starts the listener by handing the process arguments unchanged to listen_main.
 */
#include "listen/run_listener.hpp"

int main(int argc, char** argv) { return velmora::listen_main(argc, argv); }
