// Data files of the restaurant.
