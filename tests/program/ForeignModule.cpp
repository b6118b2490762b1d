// A loadable library with an entry point of its own, but not the one the window module has.
extern "C" int vexoForeignModuleAnswer()
{
    return 42;
}
