// Placeholder until the service exists.
