/* A shared library without the plug-in entry point. */
int skalora_not_a_plugin(void) {
    return 42;
}
