function save_png(handle, file)
%SAVE_PNG  Writes the figure of HEADLESS_FIGURE to the PNG FILE at its size and closes it.
  pixels = get(handle, 'userdata');
  if exist('OCTAVE_VERSION', 'builtin')
    print(handle, '-dpng', sprintf('-S%d,%d', pixels(1), pixels(2)), file);
  else
    set(handle, 'paperunits', 'inches', 'paperposition', [0, 0, pixels / 100]);
    print(handle, '-dpng', '-r100', file);
  end
  close(handle);
  fprintf('picture: %s\n', fullfile(pwd, file));
end
