/*
 * Entry point; the exit status is whatever run_sender returns.
 */
#include "app/run_sender.hpp"

int main(int argc, char** argv) { return velmora::run_sender(argc, argv); }
