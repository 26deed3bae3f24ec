// Placeholder until the posix backend is built.
