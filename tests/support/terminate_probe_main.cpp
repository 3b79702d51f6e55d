// Calls the probe library's sta_probe_throw with its argument.
extern "C" void sta_probe_throw(const char* what);

int main(int argc, char** argv) {
    sta_probe_throw(argc > 1 ? argv[1] : "");
    return 0;
}
