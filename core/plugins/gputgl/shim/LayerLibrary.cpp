// Load and unload of libVkLayer_lumagrid.so.
