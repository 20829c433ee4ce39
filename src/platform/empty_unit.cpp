// Placeholder unit for a subsystem folder that has no sources yet.
