// Placeholder so a subsystem folder without sources still makes a library.
