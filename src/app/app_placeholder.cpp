// Placeholder until the first unit of this layer exists.
