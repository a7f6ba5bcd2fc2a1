function examples_test(examples)
  % Every example runs headless in a folder of its own, prints its distance and how well
  % converged it is, and writes a real picture of the size it asks for.
  addpath(examples);
  cases = {"plainflow_example", [1000, 480];
           "fracflow_example", [1200, 440];
           "mixflow_example", [1000, 880];
           "symflow_example", [1200, 440];
           "hermflow_example", [1200, 440];
           "image_example", [1260, 420]};
  home = pwd();
  for k = 1:rows(cases)
    [name, pixels] = cases{k, :};
    folder = tempname();
    mkdir(folder);
    cd(folder);
    unwind_protect
      output = evalc(name);
      assert(! isempty(regexp(output, "dist = [0-9.]+", "once")), "%s: no distance", name);
      assert(! isempty(regexp(output, "residual [0-9.]+e-0[4-9]", "once")), ...
             "%s: not converged:\n%s", name, output);
      picture = [name ".png"];
      assert(isequal(png_size(picture), pixels), "%s: a picture of another size", name);
      image = imread(picture);
      colours = unique(reshape(image, [], size(image, 3)), "rows");
      assert(rows(colours) > 50, "%s: a picture of %d colours", name, rows(colours));
    unwind_protect_cleanup
      cd(home);
      confirm_recursive_rmdir(false, "local");
      rmdir(folder, "s");
    end_unwind_protect
  end
end

function pixels = png_size(file)
  % Width and height from the PNG header, which must be a PNG's.
  handle = fopen(file, "r", "ieee-be");
  assert(handle >= 0, "no picture %s", file);
  header = fread(handle, 24, "uint8")';
  fclose(handle);
  assert(isequal(header(1:8), [137, 80, 78, 71, 13, 10, 26, 10]) && ...
         strcmp(char(header(13:16)), "IHDR"), "%s is not a PNG", file);
  pixels = [header(17:20) * 256 .^ (3:-1:0)', header(21:24) * 256 .^ (3:-1:0)'];
end
