// A library where driver looks for the manager, without the manager's entry point.
extern "C" int NotTheEntryPoint() { return 0; }
