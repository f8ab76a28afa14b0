"""One emitter per generated output. Each exposes `emit(registry) -> {file name: text}`."""
